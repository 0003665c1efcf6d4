/*
 * Forward declarations that let headers name the online-services classes without including their
 * headers.
 */
#pragma once

class AuthorizationManager;
class FlickrManager;
class FlickrPrivacySetting;
class FlickrUploader;
class KeychainStorage;
class LoginHeaderDataSource;
class LoginHeaderView;
